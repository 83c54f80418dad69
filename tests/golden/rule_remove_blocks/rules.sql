-- Remove blocks (Type 2): marker pairs, to the end of the line, case-blind, a block left open.
.read ../common-rows.sql
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive) VALUES
  ('GEN', 2, '[[', ']]', ' ', ' ', 1),
  ('TXT', 2, '<!--', '-->', ' ', ' ', 0),
  ('TXT', 2, '//', '(EOL)', ' ', ' ', 1),
  ('TXT', 2, 'note:', '(eol)', ' ', ' ', 0);
