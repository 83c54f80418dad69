-- A dry run as JSON lines for scripts: the same plan, one object per line; messages as a dry run gives them.
.read ../common-rows.sql
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive) VALUES ('DOC', 9, 'a', 'b', ' ', ' ', 1);
