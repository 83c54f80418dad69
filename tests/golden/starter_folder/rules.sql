-- A real-looking folder built with the starter rules (what loomwick-cli --init-rules FILE
-- --starter makes): names with several dots, none, NEWS-style names, < and & in the text, a
-- Latin-1 file, blank lines and indentation.
INSERT INTO GlobalDefs (ID, Content) VALUES ('EndofLine', '<P>'), ('Header', '<HTML><BODY>'),
  ('Footer', '</BODY></HTML>'), ('IndexPageName', 'index.html');
.read ../../../store/starter.sql
