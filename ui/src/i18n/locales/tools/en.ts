// Tool settings.
const tools = {};

export default tools;
