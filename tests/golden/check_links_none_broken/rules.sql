-- --check-links when every local link leads somewhere: one line says what was checked.
.read ../common-rows.sql
