-- --set with a value that is not listed: exit 1, nothing is written.
.read ../common-rows.sql
