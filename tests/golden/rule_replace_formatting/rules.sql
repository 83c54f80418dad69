-- Replace formatting (Type 3): same and different markers, to the end of the line, case.
.read ../common-rows.sql
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive) VALUES
  ('GEN', 3, '*', '*', '<B>', '</B>', 1),
  ('TXT', 3, '{', '}', '<I>', '</I>', 1),
  ('TXT', 3, 'q:', '(EOL)', '<EM>Q:', '</EM>', 0),
  ('TXT', 3, 'Tip', '(EOL)', '<SPAN>', '</SPAN>', 1);
