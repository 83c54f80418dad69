-- Header lines (Type 4): the whole line, exactly, the case flag not read.
.read ../common-rows.sql
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive) VALUES
  ('GEN', 4, 'CONTENTS', '<H2>Contents</H2>', ' ', ' ', 0),
  ('TXT', 4, '----------', '<HR>', ' ', ' ', 0),
  ('TXT', 4, ' Indented', '<H3>Indented</H3>', ' ', ' ', 1);
