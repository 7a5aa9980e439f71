pref('browser.cache.disk.parent_directory', '/q\"x\u00e9\x41');
sticky_pref("browser.cache.disk.parent_directory", 5);
