# The dashboard page's sources under web/src, in the order page.cmake joins them:
# the template, the styles (into its one <style>, in this order, which the cascade
# follows), the art (into its body) and the scripts (into its one <script>). A
# script's top level uses only what the scripts before it define; the start-up
# comes last.
set(ZIB_PAGE_TEMPLATE page.html)
set(ZIB_PAGE_STYLES
  shell/shell.css
  art/mascots.css
  art/decor.css
  views/today.css
  views/squad.css
  views/insights.css
  views/settings.css)
set(ZIB_PAGE_ART
  art/decor.html)
set(ZIB_PAGE_SCRIPTS
  lib/html.js
  lib/format.js
  lib/ui.js
  shell/shell.js
  lib/league.js
  art/mascots.js
  views/today.js
  views/squad.js
  views/insights.js
  views/settings.js
  shell/start.js)
