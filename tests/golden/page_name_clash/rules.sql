-- Names that give the same page: the later file's page wins, both keep index entries; the index page replaces a page of its name.
.read ../common-rows.sql
UPDATE GlobalDefs SET Content = 'lwindex.htm' WHERE ID = 'IndexPageName';
