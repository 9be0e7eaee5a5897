// A header the library keeps to itself.
