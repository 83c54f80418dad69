-- A tree under Subfolders=mirror: every file below the input folder gets its page in the same
-- folder under the output folder (hidden files and folders left out, a link to a folder not
-- followed), each folder with pages its index page listing its subfolders first, a page-name
-- clash decided inside its folder, a binary file copied, a UTF-16 file decoded.
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES ('Subfolders', 'mirror'), ('Binary', 'copy'),
  ('InputEncoding', 'auto');
