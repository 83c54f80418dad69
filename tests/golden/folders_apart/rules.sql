-- The folders given apart with --input and --output instead of one session text.
.read ../common-rows.sql
