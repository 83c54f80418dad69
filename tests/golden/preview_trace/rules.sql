-- --preview --trace: each change a rule makes, on standard error, in line and rule order, beside
-- the messages a run would give for the file.
.read ../common-rows.sql
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive) VALUES
  ('GEN', 1, ' & ', ' &amp; ', ' ', ' ', 1),
  ('TXT', 2, '//', '(EOL)', ' ', ' ', 0),
  ('TXT', 3, '_', '_', '<B>', '</B>', 0),
  ('TXT', 4, 'Contents', '<H2>Contents</H2>', ' ', ' ', 0),
  ('TXT', 9, 'x', 'y', ' ', ' ', 0),
  ('TXT', 3, '**', '!', '*', '*!', 0),
  ('LOG', 1, 'line', 'LINE', ' ', ' ', 0);
