-- A Type that holds something other than a whole number is named in the Error condition; a
-- backslash in a name shows doubled, apart from a line break (here in GlobalDefs IDs and a file
-- type).
.read ../common-rows.sql
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive) VALUES
  ('TXT', '2x', 'a', 'b', ' ', ' ', 1),
  ('TXT', 2.5, 'a', 'b', ' ', ' ', 1),
  ('TXT', ' ', 'a', 'b', ' ', ' ', 1);
INSERT INTO GlobalDefs (ID, Content) VALUES ('Escape\nText', 'yes'), ('Escape' || char(10) || 'Text', 'yes');
