        .text
1:      b       1b
