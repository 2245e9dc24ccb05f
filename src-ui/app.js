// An older stand-alone copy of the lineup study page's first script layer
// (drop-down filters instead of picture filters, and the step that loads the
// map image). No page includes this file; the program only carries it among
// its embedded assets.
