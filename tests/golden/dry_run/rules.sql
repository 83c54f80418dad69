-- A dry run: each page a run would write, its file type, group and title on stdout; the run's messages on stderr; nothing written.
.read ../common-rows.sql
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive) VALUES ('DOC', 9, 'a', 'b', ' ', ' ', 1);
