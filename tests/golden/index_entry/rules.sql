-- IndexEntry: a list item per page with its input file name; {page} is percent-encoded.
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES
  ('IndexEntry', '<LI><A HREF="{page}">{title}</A> <SMALL>{file}</SMALL></LI>');
