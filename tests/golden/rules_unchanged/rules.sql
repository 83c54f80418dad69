-- --all-messages lists, after the run, each Constraints row that changed no line: one that finds
-- its text but puts the same text back, a header line replaced by itself, a block removal whose
-- marker never comes (it only trims), and one that meets no file; a row that changed a line is
-- not listed.
.read ../common-rows.sql
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive) VALUES
  ('TXT', 1, 'keep', 'keep', ' ', ' ', 1),
  ('TXT', 4, '----', '----', ' ', ' ', 1),
  ('GEN', 2, '<!--', '(EOL)', ' ', ' ', 1),
  ('DOC', 1, 'one', 'ONE', ' ', ' ', 1),
  ('LOG', 1, 'two', 'TWO', ' ', ' ', 1),
  ('TXT', 4, '----', '<HR>', ' ', ' ', 1);
