-- A tree under Subfolders=skip: the top folder's files as before, and one notice counting the
-- subfolders that were not read (hidden folders and links to folders not counted).
.read ../common-rows.sql
