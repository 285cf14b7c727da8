// The build settings of the packaged product: company name, product name and
// product version. The packer writes them into the image, into the same block
// that the launcher reads here, so that the launcher is built once and packed
// many times (see README, "Build settings").
#pragma once

const wchar_t* build_company();
const wchar_t* build_product();
const wchar_t* build_version();
