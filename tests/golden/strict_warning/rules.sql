-- --strict: a warning (here a file without a file type) makes the exit status 1; the site is still written.
.read ../common-rows.sql
