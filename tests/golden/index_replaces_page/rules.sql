-- An IndexPageName equal to a page's name: the index page, written last, replaces that page,
-- and the summary counts only the pages left on disk.
.read ../common-rows.sql
UPDATE GlobalDefs SET Content = 'lwnotes.htm' WHERE ID = 'IndexPageName';
