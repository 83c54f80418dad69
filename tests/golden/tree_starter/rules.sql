-- A tree built with the starter rules: pages in mirrored folders with their title in the head,
-- a navigation line (folder index, previous, next), index pages with subfolders, breadcrumbs,
-- names and dates; a binary file copied, a UTF-16 file decoded, LF line ends.
INSERT INTO GlobalDefs (ID, Content) VALUES ('EndofLine', '<P>'), ('Header', '<HTML><BODY>'),
  ('Footer', '</BODY></HTML>'), ('IndexPageName', 'index.html');
.read ../../../store/starter.sql
