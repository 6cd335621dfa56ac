# stubs: to be written
