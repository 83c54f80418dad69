-- EscapeText=yes: & < > are escaped before the rules run, and the rules see the escaped text.
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES ('EscapeText', 'yes');
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive)
  VALUES ('TXT', 1, '&lt;br&gt;', '<BR>', ' ', ' ', 1);
