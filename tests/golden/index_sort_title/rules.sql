-- IndexSort=title: within a group by title, ASCII case-blind, ties by page name.
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES ('IndexSort', 'title');
