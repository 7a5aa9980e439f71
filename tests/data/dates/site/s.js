// Marks the page once the script has run, so a dumped DOM shows it was loaded.
document.addEventListener("DOMContentLoaded", function () {
  document.body.setAttribute("data-script", "ran");
});
