-- --strict on the rules of a plain --init-rules database: with no FileTypes rows every kind of
-- file is a warning, so the run fails; each warning says how to give the files a type.
INSERT INTO GlobalDefs (ID, Content) VALUES ('EndofLine', '<P>'), ('Header', '<HTML><BODY>'),
  ('Footer', '</BODY></HTML>'), ('IndexPageName', 'index.html');
