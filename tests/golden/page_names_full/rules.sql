-- PageNames=full (given on the command line): one page per file, named after it.
.read ../common-rows.sql
