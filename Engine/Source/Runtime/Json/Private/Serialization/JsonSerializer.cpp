/*
 * Turns JSON text into value trees and back through nlohmann's parser and writer. Reading feeds
 * parser events to a builder with a stack of open containers; a finished container is itself added
 * as a value to the one below it, until the last value becomes the root. Writing first converts
 * the whole tree by recursion to an ordered nlohmann document and then dumps that to text, so the
 * output string is assigned only once both steps have succeeded. Both directions apply the same
 * depth limit.
 */
#include "Serialization/JsonSerializer.h"

#include "Dom/JsonObject.h"
#include "Dom/JsonValue.h"
#include "String/Printf.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>
#include <vector>

namespace
{
using FOrderedJson = nlohmann::ordered_json;

// Builds our tree straight from parser events, so object fields keep their text order and integers keep
// their exact value.
class FJsonTreeBuilder : public nlohmann::json_sax<FOrderedJson>
{
public:
    std::shared_ptr<FJsonValue> Root;
    // Set by the callbacks that stop the parse. When it is empty after a failure, Deserialize uses
    // a general message.
    FString Error;

    bool null() override { return AddValue(std::make_shared<FJsonValueNull>()); }
    bool boolean(bool bValue) override { return AddValue(std::make_shared<FJsonValueBoolean>(bValue)); }
    // The parser sends whole numbers with a minus sign here and the others to number_unsigned. One
    // too large for 64 bits arrives in number_float and loses its exact digits.
    bool number_integer(number_integer_t Value) override
    {
        return AddValue(std::make_shared<FJsonValueNumber>(static_cast<int64>(Value)));
    }
    bool number_unsigned(number_unsigned_t Value) override
    {
        return AddValue(std::make_shared<FJsonValueNumber>(static_cast<uint64>(Value)));
    }
    bool number_float(number_float_t Value, const string_t&) override
    {
        return AddValue(std::make_shared<FJsonValueNumber>(static_cast<double>(Value)));
    }
    bool string(string_t& Value) override
    {
        return AddValue(std::make_shared<FJsonValueString>(std::move(Value)));
    }
    bool binary(binary_t&) override
    {
        Error = "binary values are not JSON text";
        return false;
    }
    bool start_object(std::size_t) override
    {
        if (!EnterContainer())
        {
            return false;
        }
        Frames.push_back({std::make_shared<FJsonObject>(), {}, {}});
        return true;
    }
    bool key(string_t& Key) override
    {
        // The name waits in the frame until its value is complete, which for a nested container is
        // several events later.
        Frames.back().PendingKey = std::move(Key);
        return true;
    }
    bool end_object() override
    {
        std::shared_ptr<FJsonObject> Object = std::move(Frames.back().Object);
        // The frame must go before AddValue runs, so that the finished object lands in its parent
        // and not in itself.
        Frames.pop_back();
        return AddValue(std::make_shared<FJsonValueObject>(std::move(Object)));
    }
    bool start_array(std::size_t) override
    {
        if (!EnterContainer())
        {
            return false;
        }
        Frames.push_back({nullptr, {}, {}});
        return true;
    }
    bool end_array() override
    {
        FJsonValueArrayType Array = std::move(Frames.back().Array);
        Frames.pop_back();
        return AddValue(std::make_shared<FJsonValueArray>(std::move(Array)));
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& Exception) override
    {
        Error = Exception.what();
        return false;
    }

private:
    // One open container. Its Object or its Array collects the finished children, and PendingKey
    // has a meaning only for an object.
    struct FFrame
    {
        std::shared_ptr<FJsonObject> Object; // null for an array
        FJsonValueArrayType Array;
        FString PendingKey;
    };

    bool EnterContainer()
    {
        // Tested before the push, so with a limit of 512 the 512th container opens and the 513th
        // is refused.
        if (static_cast<int32>(Frames.size()) >= FJsonSerializer::MaxDepth)
        {
            Error = Printf("nesting deeper than %d levels", FJsonSerializer::MaxDepth);
            return false;
        }
        return true;
    }

    bool AddValue(std::shared_ptr<FJsonValue> Value)
    {
        // With no container open, the value is the whole text: a bare scalar, or the outermost
        // container that was just popped.
        if (Frames.empty())
        {
            Root = std::move(Value);
        }
        else if (Frames.back().Object)
        {
            // A repeated name, also one differing only in case, keeps the last value.
            Frames.back().Object->SetField(Frames.back().PendingKey, std::move(Value));
        }
        else
        {
            Frames.back().Array.push_back(std::move(Value));
        }
        return true;
    }

    std::vector<FFrame> Frames;
};

// Declared ahead because the object and value overloads call each other.
bool ToOrderedJson(const FJsonValue* Value, int32 Depth, FOrderedJson& OutJson);

// Depth already includes this object, so fields are converted with the same Depth and a child
// container checks it against the limit itself.
bool ToOrderedJson(const FJsonObject& Object, int32 Depth, FOrderedJson& OutJson)
{
    OutJson = FOrderedJson::object();
    auto& Members = OutJson.get_ref<FOrderedJson::object_t&>();
    Members.reserve(Object.Values().size());
    for (const FJsonField& Field : Object.Values())
    {
        // Names are already unique, so append directly instead of the map's linear lookup per insert.
        Members.FOrderedJson::object_t::Container::emplace_back(Field.Key, nullptr);
        // The reference to the last member stays valid through the recursion, because nothing is
        // appended to this object until the call returns.
        if (!ToOrderedJson(Field.Value.get(), Depth, Members.back().second))
        {
            return false;
        }
    }
    return true;
}

// Depth counts open containers, as the reader does, so what one writes the other reads.
bool ToOrderedJson(const FJsonValue* Value, int32 Depth, FOrderedJson& OutJson)
{
    // Covers an empty pointer in an array as well as Null and None values; testing the pointer
    // first makes the later dereferences valid.
    if (Value == nullptr || Value->IsNull())
    {
        OutJson = nullptr;
        return true;
    }
    switch (Value->GetType())
    {
    case EJson::String:
        OutJson = Value->AsString();
        return true;
    case EJson::Boolean:
        OutJson = Value->AsBool();
        return true;
    case EJson::Number:
    {
        const FJsonNumber& Number = *Value->GetNumberStorage();
        if (const double* Double = std::get_if<double>(&Number))
        {
            // nlohmann writes NaN and infinities as null, which would silently change the value,
            // so the write fails here instead.
            if (!std::isfinite(*Double))
            {
                return false;
            }
            OutJson = *Double;
        }
        else if (const int64* Int = std::get_if<int64>(&Number))
        {
            OutJson = *Int;
        }
        else
        {
            OutJson = std::get<uint64>(Number);
        }
        return true;
    }
    case EJson::Array:
    {
        // Depth counts the containers around this one: a top-level array arrives with 0, and the
        // 512th nested array with 511 still passes.
        if (Depth >= FJsonSerializer::MaxDepth)
        {
            return false;
        }
        OutJson = FOrderedJson::array();
        for (const std::shared_ptr<FJsonValue>& Element : Value->AsArray())
        {
            // Adds a placeholder that the recursive call then fills in place.
            OutJson.push_back(nullptr);
            if (!ToOrderedJson(Element.get(), Depth + 1, OutJson.back()))
            {
                return false;
            }
        }
        return true;
    }
    case EJson::Object:
        // The dereference relies on an Object value never holding a null pointer. The limit also
        // ends the recursion when an object contains itself.
        return Depth < FJsonSerializer::MaxDepth && ToOrderedJson(*Value->AsObject(), Depth + 1, OutJson);
    default:
        return false;
    }
}

// An exception from dump leaves before the assignment, so OutText keeps its old content on
// failure.
bool Dump(const FOrderedJson& Json, EJsonPrintStyle Style, FString& OutText)
{
    try
    {
        // Strict UTF-8 handling: a string that is not UTF-8 fails the write rather than being altered.
        OutText = Style == EJsonPrintStyle::Pretty ? Json.dump(1, '\t') : Json.dump();
        return true;
    }
    catch (const FOrderedJson::exception&)
    {
        return false;
    }
}
} // namespace

bool FJsonSerializer::Deserialize(const FString& Text, std::shared_ptr<FJsonValue>& OutValue,
                                  FString* OutError)
{
    OutValue.reset();
    FJsonTreeBuilder Builder;
    // The last argument makes the parse strict: after the first value only whitespace may follow.
    const bool bParsed =
        FOrderedJson::sax_parse(Text, &Builder, nlohmann::detail::input_format_t::json, true);
    if (!bParsed || !Builder.Root)
    {
        if (OutError != nullptr)
        {
            *OutError = Builder.Error.empty() ? FString("invalid JSON text") : Builder.Error;
        }
        return false;
    }
    OutValue = std::move(Builder.Root);
    return true;
}

bool FJsonSerializer::Deserialize(const FString& Text, std::shared_ptr<FJsonObject>& OutObject,
                                  FString* OutError)
{
    OutObject.reset();
    std::shared_ptr<FJsonValue> Value;
    if (!Deserialize(Text, Value, OutError))
    {
        return false;
    }
    // Value is set after a successful read, even for the text null, which gives a Null value and
    // is refused here.
    if (Value->GetType() != EJson::Object)
    {
        if (OutError != nullptr)
        {
            *OutError = "the top-level value is not an object";
        }
        return false;
    }
    OutObject = Value->AsObject();
    return true;
}

bool FJsonSerializer::Serialize(const std::shared_ptr<FJsonObject>& Object, FString& OutText,
                                EJsonPrintStyle Style)
{
    FOrderedJson Json;
    // The object itself is the first open container, hence 1. The value overload starts at 0,
    // since its value may be a scalar and a container adds itself.
    return Object && ToOrderedJson(*Object, 1, Json) && Dump(Json, Style, OutText);
}

bool FJsonSerializer::Serialize(const std::shared_ptr<FJsonValue>& Value, FString& OutText,
                                EJsonPrintStyle Style)
{
    FOrderedJson Json;
    return Value && ToOrderedJson(Value.get(), 0, Json) && Dump(Json, Style, OutText);
}
