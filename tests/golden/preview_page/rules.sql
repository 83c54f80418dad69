-- --preview: the page a run would write goes to standard output, and nothing is written.
.read ../common-rows.sql
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive) VALUES
  ('GEN', 1, '&', '&amp;', ' ', ' ', 1),
  ('LOG', 3, '*', '*', '<B>', '</B>', 0);
