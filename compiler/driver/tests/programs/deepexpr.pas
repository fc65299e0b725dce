unit deepexpr;
interface
function A(i: LongInt): LongInt;
implementation
function A(i: LongInt): LongInt; begin A := i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i * (i + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) + 1) end;
end.
