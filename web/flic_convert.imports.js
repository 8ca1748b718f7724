// What the converters' module imports from the worker (flic_convert.cpp):
// declared here so that the link knows it; the worker supplies it.
mergeInto(LibraryManager.library, {
  fc_progress: function () {},
});
