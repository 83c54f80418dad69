-- IndexEntry: a list item per page with its input file name; {page} is percent-encoded, and a
-- name holding '&' is written as attribute and HTML text in both.
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES
  ('IndexEntry', '<LI><A HREF="{page}">{title}</A> <SMALL>{file}</SMALL></LI>');
