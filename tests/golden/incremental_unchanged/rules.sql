-- An --incremental re-run with nothing changed takes every page as it is, and its summary
-- says so: nothing converted, every page unchanged.
.read ../common-rows.sql
