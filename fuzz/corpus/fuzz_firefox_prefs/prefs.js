// Mozilla User Preferences

user_pref("browser.cache.disk.parent_directory", "/data/ff");
user_pref("browser.startup.page", 3);
