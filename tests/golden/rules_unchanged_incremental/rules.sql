-- An --incremental re-run that converts nothing: the rows that changed no line are listed (under
-- --strict), saying how many files this run converted and how many pages it reused.
.read ../common-rows.sql
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive) VALUES
  ('LOG', 1, 'two', 'TWO', ' ', ' ', 1);
