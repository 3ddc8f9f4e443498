// Keeps each test executable buildable while a folder of suites is empty.
