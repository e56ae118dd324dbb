/*@MODULES@*/[]
