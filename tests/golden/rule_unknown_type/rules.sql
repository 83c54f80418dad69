-- A rule whose Type is not 1 to 4, or missing: one Error condition per line, lines unchanged.
.read ../common-rows.sql
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive) VALUES
  ('TXT', 1, 'a', 'A', ' ', ' ', 1),
  ('TXT', 9, 'a', 'b', ' ', ' ', 1),
  ('LOG', NULL, 'a', 'b', ' ', ' ', 1);
