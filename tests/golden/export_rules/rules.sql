-- --export-rules to standard output: a header of comments explaining each table and field, then
-- one [[Table]] entry per row.
.read ../common-rows.sql
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive)
  VALUES ('GEN', 1, '&', '&amp;', NULL, NULL, 1);
