	/* A member declaration, valid only when included inside the dsp3DO class body. */
	int add_6_3MDB7BH(uint32 location);
