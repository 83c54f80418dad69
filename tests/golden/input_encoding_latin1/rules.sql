-- InputEncoding=latin-1 (on the command line): every byte is decoded to UTF-8.
.read ../common-rows.sql
