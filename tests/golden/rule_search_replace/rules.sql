-- Search and replace (Type 1): texts trimmed, exact or case-blind, every match, GEN and per type.
.read ../common-rows.sql
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive) VALUES
  ('GEN', 1, ' & ', ' &amp; ', ' ', ' ', 1),
  ('TXT', 1, 'cat', 'dog', ' ', ' ', 1),
  ('TXT', 1, 'Bird', 'fish', ' ', ' ', 0),
  ('LOG', 1, 'ab', 'abab', ' ', ' ', 1),
  ('txt', 1, 'never', 'applied', ' ', ' ', 1);
