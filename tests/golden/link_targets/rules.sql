-- Index links to pages whose names hold " # % ?: the HREF is percent-encoded, the link text and page names are not.
.read ../common-rows.sql
