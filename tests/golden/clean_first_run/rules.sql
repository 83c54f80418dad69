-- --clean on a first run: the manifest is started, nothing is removed, and the run says so.
.read ../common-rows.sql
