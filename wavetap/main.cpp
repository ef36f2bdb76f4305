/*
 * Runs serve_cgi(); if it returns, the exit status is 0.
 */
#include "wavetap/wavetap.h"

int main()
{
    serve_cgi();
}
