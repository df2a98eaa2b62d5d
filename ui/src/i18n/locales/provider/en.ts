// Model provider settings.
const provider = {};

export default provider;
