-- --serve with --port 99999 is refused: exit 2, nothing is read or written, nothing listens.
.read ../common-rows.sql
