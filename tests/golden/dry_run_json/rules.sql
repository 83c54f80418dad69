-- --dry-run --json: the plan and the messages, one JSON object per line on standard output, and
-- nothing written.
.read ../common-rows.sql
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive) VALUES
  ('GEN', 1, '&', '&amp;', ' ', ' ', 1),
  ('LOG', 9, 'x', 'y', ' ', ' ', 1);
