-- A page of a subfolder previewed under the starter rules: its frame (title, folder index, the
-- previous and next pages, a binary file left out between them) as the run of the tree writes it.
INSERT INTO GlobalDefs (ID, Content) VALUES ('EndofLine', '<P>'), ('Header', '<HTML><BODY>'),
  ('Footer', '</BODY></HTML>'), ('IndexPageName', 'index.html');
.read ../../../store/starter.sql
