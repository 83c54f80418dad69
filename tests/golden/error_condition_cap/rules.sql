-- A rule of unknown Type: the first 3 "Error condition" lines per rule and file, then a count.
.read ../common-rows.sql
INSERT INTO Constraints VALUES ('GEN', 9, 'a', 'b', ' ', ' ', 1), ('TXT', 1, 'line', 'LINE', ' ', ' ', 1), ('TXT', 7, 'a', 'b', ' ', ' ', 1);
