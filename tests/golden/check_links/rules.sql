-- --check-links: after the run, each local HREF or SRC in the pages and the index that names no
-- file in the output folder is a warning naming the page and the target.
.read ../common-rows.sql
UPDATE GlobalDefs SET Content = '<img src="logo.png"><a href="#top">top</a><a href="https://example.com/">x</a><a href="index.html">home</a></BODY></HTML>' WHERE ID = 'Footer';
