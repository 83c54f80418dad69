-- PageNames=full: a file whose page would take the index page's name ("index" gives "index.html")
-- gets the first free name instead ("index-1.html" is another file's page here, so "index-2.html"),
-- said in a warning, and its entry links to it, never to the index page itself; the same in a
-- subfolder, whose own index page has that name.
.read ../common-rows.sql
