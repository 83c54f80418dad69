-- Two files with the same short page name: the summary counts the pages on disk.
.read ../common-rows.sql
