// Short day names, Sunday first (the bits of a weekday set).
const weekday = {
  sun: "Sun",
  mon: "Mon",
  tue: "Tue",
  wed: "Wed",
  thu: "Thu",
  fri: "Fri",
  sat: "Sat",
};

export default weekday;
