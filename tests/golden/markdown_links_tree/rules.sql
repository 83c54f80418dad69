-- The starter rules on a tree whose Markdown links to files of every kind: a link to a text file
-- leads to its page (fragment kept, relative to the linking page's folder), one to a binary file
-- copied, a hidden file or a missing one stays as written; names holding '&' and '?' are written
-- as attribute text in every link, the index's and the navigation's too.
INSERT INTO GlobalDefs (ID, Content) VALUES ('EndofLine', '<P>'), ('Header', '<HTML><BODY>'),
  ('Footer', '</BODY></HTML>'), ('IndexPageName', 'index.html');
.read ../../../store/starter.sql
