// The office view of the agents at work.
const office = {
  openFull: "Open the office",
};

export default office;
