"""Route modules of the stand-in backend; every module here is loaded at start."""
